# Run by cpack after it wrote the zip. cpack adds the files in the order the
# file system lists the staging folder, which differs between file systems;
# the zip is written again here with its entries sorted by name, at the time
# package_time.cmake chose, each under the package's top folder.
get_filename_component(staging "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${staging}" "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT entries)
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND "${CPACK_OPCREG_CMAKE}" -E tar cf "${zip}" --format=zip -- ${entries}
                    WORKING_DIRECTORY "${staging}"
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "could not write ${zip} again in a fixed order")
    endif()
endforeach()
