# velmora_check_imports(TARGET): after every link of TARGET, fail the build if
# the program imports a DLL that is not a Windows system DLL (a MinGW runtime
# DLL, say, which a user's machine does not have).
set(VELMORA_CHECK_IMPORTS ${PROJECT_SOURCE_DIR}/scripts/check-imports)

function(velmora_check_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VELMORA_CHECK_IMPORTS} ${CMAKE_OBJDUMP} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
