# The crowd's content, in two steps around the content build (cmake -P):
#   -DSTEP=stage    the sample's content source with the crowd's main script
#                   and, per count N in COUNTS, a boot script crowd_N that sets
#                   the count and runs main (both in the boot package); and the
#                   sample's own main script as sample_game;
#   -DSTEP=settings per count N, settings_N.ini beside the built settings.ini,
#                   naming crowd_N as the boot script (vantor -ini settings_N),
#                   and settings_sample.ini naming sample_game.
# COUNTS separates the counts with commas.
string(REPLACE "," ";" COUNTS "${COUNTS}")
if(STEP STREQUAL "stage")
  file(REMOVE_RECURSE "${STAGE}")
  file(COPY "${SAMPLE}/" DESTINATION "${STAGE}")
  file(COPY_FILE "${STAGE}/main.lua" "${STAGE}/sample_game.lua")
  file(COPY_FILE "${MAIN}" "${STAGE}/main.lua")
  file(APPEND "${STAGE}/boot.package" "sample_game.lua\n")
  foreach(count IN LISTS COUNTS)
    file(WRITE "${STAGE}/crowd_${count}.lua" "CROWD_COUNT = ${count}\nrequire(\"main\")\n")
    file(APPEND "${STAGE}/boot.package" "crowd_${count}.lua\n")
  endforeach()
elseif(STEP STREQUAL "settings")
  file(READ "${CONTENT}/settings.ini" settings)
  foreach(count IN LISTS COUNTS ITEMS sample)
    set(script "crowd_${count}")
    if(count STREQUAL "sample")
      set(script "sample_game")
    endif()
    string(REGEX REPLACE "boot_script = \"[^\"]*\"" "boot_script = \"${script}\"" counted "${settings}")
    if(counted STREQUAL settings)
      message(FATAL_ERROR "crowd_content.cmake: the sample's settings name no boot script")
    endif()
    file(WRITE "${CONTENT}/settings_${count}.ini" "${counted}")
  endforeach()
else()
  message(FATAL_ERROR "crowd_content.cmake: STEP is stage or settings")
endif()
