# Tests of the math and utility script modules and of script jobs
# (tests/script/CMakeLists.txt includes this file).
vantor_add_test(script_module_tests
  SOURCES
    math_script_api_test.cpp
    utility_script_api_test.cpp
  LIBS script application_resources content_writer test_support_memory)
if(TARGET script_module_tests)
  target_compile_definitions(script_module_tests PRIVATE VANTOR_SCRIPT_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # The resource tests' content and resource-system helpers.
  target_include_directories(script_module_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests/application/resources")
endif()

vantor_add_test(script_job_tests TSAN
  SOURCES script_job_test.cpp
  LIBS script test_support_memory)

vantor_add_fuzz(script_module_fuzz
  SOURCES script_module_fuzz.cpp
  LIBS script
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/module_seeds")
