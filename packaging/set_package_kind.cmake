# Runs inside CPack once per generator, after the files were staged and before
# they are archived: each package's executable gets its own package-kind
# marker, so an installed copy updates itself with the matching tool.
set(kinds_DEB DEB)
set(kinds_RPM RPM)
if(NOT DEFINED kinds_${CPACK_GENERATOR})
  return()
endif()
set(kind ${kinds_${CPACK_GENERATOR}})

include(${CPACK_VANTAGLIDE_MARKER_SETTINGS})
if(NOT EXISTS "${VG_MARKER_TOOL}")
  message(FATAL_ERROR "package-kind marker tool not built: ${VG_MARKER_TOOL}")
endif()

set(executable "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/vantaglide")
if(NOT EXISTS "${executable}")
  message(FATAL_ERROR "staged executable not found: ${executable}")
endif()
execute_process(COMMAND "${VG_MARKER_TOOL}" "${executable}" ${kind}
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not set the package kind ${kind} in ${executable}: ${error}")
endif()
