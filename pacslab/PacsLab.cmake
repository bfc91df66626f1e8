# pacslab_test(<name> COMMAND <program> [args...] [TIMEOUT seconds] [LABELS ...])
#
# Registers a test that runs <program> against the PACS lab's own Orthanc
# (pacslab/run): label `pacs`, reported as skipped (77) with the reason where
# the lab cannot run. One Orthanc per test program, so a program holds many
# cases.
include_guard(GLOBAL)

function(pacslab_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run -- ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES
    LABELS "pacs;${ARG_LABELS}"
    SKIP_RETURN_CODE 77
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;TSAN_OPTIONS=halt_on_error=1 ignore_noninstrumented_modules=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
endfunction()
