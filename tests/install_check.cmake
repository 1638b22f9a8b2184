# Installs the build into a fresh prefix and runs the installed command-line
# tool with no --assets and no VISTALINE_ASSETS_DIR: it must find the assets
# that were installed beside it.
#   cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch folder> -P install_check.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}\n${err}")
endif()
foreach(installed bin/vistaline bin/vistaline-cli bin/vistaline-sandbox share/vistaline/assets/config.json
        share/vistaline/assets/deployment.json)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=VISTALINE_ASSETS_DIR --unset=VISTALINE_DATA_DIR
          "${prefix}/bin/vistaline-cli" --data-dir "${WORK_DIR}/data" config
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed vistaline-cli config failed (${status}):\n${out}\n${err}")
endif()
file(REAL_PATH "${prefix}/share/vistaline/assets" expected)
string(FIND "${out}" "Assets: ${expected}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "installed vistaline-cli did not use ${expected}:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "installed vistaline-cli reads ${expected}")
