# The crowd's content, in two steps around the content build (cmake -P):
#   -DSTEP=stage    the sample's content source with the crowd's main script
#                   and, per count N in COUNTS, a boot script crowd_N that sets
#                   the count and runs main (both in the boot package); the
#                   sample's own main script as sample_game; and the render
#                   configuration core/unlit, the sample's without its point
#                   lights (the lighting branch's two lists empty), in a
#                   package of that name;
#   -DSTEP=settings per count N, settings_N.ini beside the built settings.ini,
#                   naming crowd_N as the boot script (vantor -ini settings_N),
#                   settings_N_unlit.ini naming core/unlit too, and
#                   settings_N_tiled.ini and settings_N_per_light.ini, whose
#                   render settings put every frame on one lighting path
#                   (tiled_shading_min_lights = 0, per_light_shading = true);
#                   and the same four for sample_game (settings_sample*.ini).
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
  string(REGEX REPLACE "pass_modifiers = \\[ { type = \"tiled_deferred_shading\"[^]]*\\]" "pass_modifiers = [ ]"
    tiles_out "${config}")
  string(REGEX REPLACE "fail_modifiers = \\[[^]]*\\][^]]*\\]" "fail_modifiers = [ ]" unlit "${tiles_out}")
  if(tiles_out STREQUAL config OR unlit STREQUAL tiles_out)
    message(FATAL_ERROR "crowd_content.cmake: the sample's render configuration has no point-light passes to remove")
  endif()
  file(WRITE "${STAGE}/core/unlit.render_config" "${unlit}")
  file(READ "${STAGE}/core/render.package" package)
  string(REPLACE "core/render.render_config" "core/unlit.render_config" package "${package}")
  file(WRITE "${STAGE}/core/unlit.package" "${package}")
elseif(STEP STREQUAL "settings")
  file(READ "${CONTENT}/settings.ini" settings)
  foreach(count IN LISTS COUNTS ITEMS sample)
    set(script "crowd_${count}")
    if(count STREQUAL "sample")
      set(script "sample_game")
    endif()
    string(REGEX REPLACE "boot_script = \"[^\"]*\"" "boot_script = \"${script}\"" counted "${settings}")
    file(WRITE "${CONTENT}/settings_${count}.ini" "${counted}")
    string(REGEX REPLACE "render_config = \"[^\"]*\"" "render_config = \"core/unlit\"" unlit "${counted}")
    file(WRITE "${CONTENT}/settings_${count}_unlit.ini" "${unlit}")
    foreach(path IN ITEMS "tiled;tiled_shading_min_lights = 0" "per_light;per_light_shading = true")
      list(GET path 0 suffix)
      list(GET path 1 setting)
      string(REPLACE "renderer = {" "renderer = { render_settings = { ${setting} }" one_path "${counted}")
      if(one_path STREQUAL counted)
        message(FATAL_ERROR "crowd_content.cmake: the sample's settings have no renderer section")
      endif()
      file(WRITE "${CONTENT}/settings_${count}_${suffix}.ini" "${one_path}")
    endforeach()
  endforeach()
else()
  message(FATAL_ERROR "crowd_content.cmake: STEP is stage or settings")
endif()
