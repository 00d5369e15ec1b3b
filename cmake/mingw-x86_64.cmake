# The same sources as 64-bit Windows programs: only for running the Windows
# tests under 64-bit Wine where the machine cannot run 32-bit user code.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
