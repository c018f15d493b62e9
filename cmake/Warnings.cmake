# Options for every target of the project's own (not for the third-party code it builds).
# Narrow literals are the ANSI bytes of code page 936 on every build, so the native tests see exactly the
# bytes that the Windows program passes to the file functions. (libstdc++'s <chrono> holds a "µs" literal
# that code page 936 cannot encode, so the project's sources use the system clock calls instead of it.)
function(project_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /source-charset:utf-8 /execution-charset:.936)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow
                                             -finput-charset=UTF-8 -fexec-charset=GBK)
  endif()
endfunction()
