# One warning set for every target of the project.
function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow)
endfunction()

# Narrow literals are the ANSI bytes of code page 936 on every build, so the native
# tests see exactly the bytes that the Windows program passes to the file functions.
add_compile_options(-finput-charset=UTF-8 -fexec-charset=GBK)
