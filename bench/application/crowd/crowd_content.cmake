# The crowd's content, in two steps around the content build (cmake -P):
#   -DSTEP=stage    the sample's content source with the crowd's main script
#                   and, per count N in COUNTS, a boot script crowd_N that sets
#                   the count and runs main (both in the boot package); the
#                   sample's own main script as sample_game; and the render
#                   configuration core/untiled, the sample's without its tiled
#                   light pass (the dynamic branch's fail_modifiers empty), in
#                   a package of that name;
#   -DSTEP=settings per count N, settings_N.ini beside the built settings.ini,
#                   naming crowd_N as the boot script (vantor -ini settings_N),
#                   and settings_N_untiled.ini naming core/untiled too; and
#                   settings_sample.ini and settings_sample_untiled.ini, the
#                   same for sample_game.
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
  file(READ "${STAGE}/core/render.render_config" config)
  string(REGEX REPLACE "fail_modifiers = \\[ { type = \"tiled_deferred_shading\"[^]]*\\]" "fail_modifiers = [ ]"
    untiled "${config}")
  if(untiled STREQUAL config)
    message(FATAL_ERROR "crowd_content.cmake: the sample's render configuration has no tiled light pass to remove")
  endif()
  file(WRITE "${STAGE}/core/untiled.render_config" "${untiled}")
  file(READ "${STAGE}/core/render.package" package)
  string(REPLACE "core/render.render_config" "core/untiled.render_config" package "${package}")
  file(WRITE "${STAGE}/core/untiled.package" "${package}")
elseif(STEP STREQUAL "settings")
  file(READ "${CONTENT}/settings.ini" settings)
  foreach(count IN LISTS COUNTS ITEMS sample)
    set(script "crowd_${count}")
    if(count STREQUAL "sample")
      set(script "sample_game")
    endif()
    string(REGEX REPLACE "boot_script = \"[^\"]*\"" "boot_script = \"${script}\"" counted "${settings}")
    file(WRITE "${CONTENT}/settings_${count}.ini" "${counted}")
    string(REGEX REPLACE "render_config = \"[^\"]*\"" "render_config = \"core/untiled\"" untiled "${counted}")
    file(WRITE "${CONTENT}/settings_${count}_untiled.ini" "${untiled}")
  endforeach()
else()
  message(FATAL_ERROR "crowd_content.cmake: STEP is stage or settings")
endif()
