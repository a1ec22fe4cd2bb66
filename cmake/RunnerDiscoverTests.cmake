# runner_discover_tests(target): registers the whole executable as one test
# for now; per-test registration comes with the runner's --list.
function(runner_discover_tests target)
  add_test(NAME ${target} COMMAND ${target})
endfunction()
