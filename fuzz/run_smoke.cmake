# A short fuzz run: new inputs go to a scratch folder, the seeds and the
# shared corpus (when present) are read only.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(dirs ${WORK} ${SEEDS})
if(IS_DIRECTORY ${CORPUS})
  list(APPEND dirs ${CORPUS})
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=4096 -max_len=65536
          -artifact_prefix=${WORK}/ ${dirs}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzz run found a failure (exit ${rc}); the input is in ${WORK}")
endif()
