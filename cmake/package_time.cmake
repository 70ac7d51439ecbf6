# Read by cpack before it writes the zip: every entry gets one fixed time, so
# that the same sources give the same zip wherever and whenever it is made.
# The time is SOURCE_DATE_EPOCH when set, else the last commit's time, else a
# constant. The zip's local times are written in UTC, whatever the zone.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(epoch "")
    find_program(OPCREG_GIT git)
    if(OPCREG_GIT)
        execute_process(COMMAND ${OPCREG_GIT} -C "${CPACK_OPCREG_SOURCE_DIR}" log -1 --format=%ct
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE git_failed ERROR_QUIET)
        if(git_failed)
            set(epoch "")
        endif()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        set(epoch 1735689600)  # 2025-01-01 00:00 UTC
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(ENV{TZ} UTC0)
