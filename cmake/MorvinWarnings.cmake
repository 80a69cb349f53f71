# Warnings of every target of ours; errors when MORVIN_WERROR is on (CI).
function(morvin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wmissing-declarations -Wnon-virtual-dtor>
    $<$<BOOL:${MORVIN_WERROR}>:-Werror>)
endfunction()
