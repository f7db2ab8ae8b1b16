# The math and utility script modules and script jobs, added to the script
# library (src/script/CMakeLists.txt includes this file).
target_sources(script PRIVATE
  browser_script_api.cpp
  game_script_api.cpp
  localizer_script_api.cpp
  math_functions_script_api.cpp
  math_matrix4x4_script_api.cpp
  math_operations.cpp
  math_quaternion_script_api.cpp
  math_script_api.cpp
  math_script_values.cpp
  math_vector3_script_api.cpp
  resource_package_script_api.cpp
  script_job_system.cpp
  script_utility_script_api.cpp
  tostring_script_api.cpp
  user_setting_script_api.cpp
)
