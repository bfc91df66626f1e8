# devicelab_test(<name> COMMAND <program> [args...]
#                [CAMERAS "label,label"] [VIVID] [UVC_GADGET] [TIMEOUT seconds]
#                [LABELS ...])
#
# Registers a test that runs <program> inside the device lab VM
# (devicelab/run). Give the program as $<TARGET_FILE:target> or another
# absolute path: the host's root is visible at the same paths inside the VM.
# CAMERAS makes one v4l2loopback node per label, VIVID loads vivid,
# UVC_GADGET what the lab's USB camera needs (dummy_hcd, gadgetfs,
# uvcvideo). The test carries the label devicelab; where the VM cannot run
# it is reported as skipped with the reason, never as passed. One lab VM runs
# at a time.
#
# Include from any tests/<folder>/CMakeLists.txt:
#   include(${PROJECT_SOURCE_DIR}/devicelab/DeviceLab.cmake)
include_guard(GLOBAL)

function(devicelab_test name)
  cmake_parse_arguments(ARG "VIVID;UVC_GADGET" "CAMERAS;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_COMMAND)
    message(FATAL_ERROR "devicelab_test(${name}): COMMAND is required")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The runner bounds the whole run itself; CTest's own limit is the backstop.
  math(EXPR ctest_timeout "${ARG_TIMEOUT} + 60")
  set(lab_options --build-dir ${CMAKE_BINARY_DIR} "--cameras=${ARG_CAMERAS}" --timeout ${ARG_TIMEOUT})
  if(ARG_VIVID)
    list(APPEND lab_options --vivid)
  endif()
  if(ARG_UVC_GADGET)
    list(APPEND lab_options --uvc-gadget)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run ${lab_options} -- ${ARG_COMMAND})
  set(labels devicelab ${ARG_LABELS})
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}"
    SKIP_RETURN_CODE 77
    TIMEOUT ${ctest_timeout}
    # Software emulation wants both cores: one lab VM at a time.
    RESOURCE_LOCK devicelab
    PROCESSORS 2)
endfunction()
