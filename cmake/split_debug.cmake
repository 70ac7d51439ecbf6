# opcreg_split_debug(TARGET): moves the debug information of a shipped program
# into TARGET_FILE.debug beside it and leaves the program itself stripped, with
# a link to that file, so that what the tests run is what ships, and a crash
# address of a shipped program can still be read with the kept file.
function(opcreg_split_debug target)
    if(NOT CMAKE_OBJCOPY)
        message(FATAL_ERROR "no objcopy found to split the debug information off ${target}")
    endif()
    set(exe $<TARGET_FILE_NAME:${target}>)
    # objcopy writes the current time into the PE header unless told a time:
    # 0, as the link left it.
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${objcopy} --only-keep-debug ${exe} ${exe}.debug
        COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${exe}.debug ${exe}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        VERBATIM)
endfunction()
