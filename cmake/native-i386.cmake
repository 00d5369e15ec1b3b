# The portable parts as 32-bit x86 Linux programs (g++-multilib): size_t,
# pointers and long are 32 bits there as in the product, while file offsets
# are 64 bits. ctest runs every program through scripts/run-i386, directly
# where this machine runs 32-bit code and under qemu-i386-static where not.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
get_filename_component(velmora_source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${velmora_source_dir}/scripts/run-i386)
