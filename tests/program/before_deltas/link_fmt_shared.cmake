# Read into the build of the program from before deltas (CMAKE_PROJECT_INCLUDE).
# That revision compiled fmt's implementation into every file of the program
# through fmt::fmt-header-only; here the same target links the system's
# shared fmt instead, which takes a fifth off each file's compile. The
# program's own code and its update client are as they were released.
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _vg_header_only_fmt_links_the_library)
function(_vg_header_only_fmt_links_the_library)
  if(TARGET fmt::fmt-header-only AND TARGET fmt::fmt)
    set_target_properties(fmt::fmt-header-only PROPERTIES
      INTERFACE_COMPILE_DEFINITIONS ""
      INTERFACE_LINK_LIBRARIES fmt::fmt)
  endif()
endfunction()
