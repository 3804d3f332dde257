# The training run of profile-guided optimisation (see pgo.cmake), run by
# cmake -P in the instrumented build with KXATOKXB, KXAGEN, REFLOOP,
# PROFILE_DIR, WORK_DIR, SAMPLE and STAMP set.

# Counts would add up over runs: each training starts from nothing.
file(REMOVE_RECURSE ${PROFILE_DIR} ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status
                  OUTPUT_FILE ${WORK_DIR}/output.txt ERROR_FILE ${WORK_DIR}/errors.txt)
  if(NOT status EQUAL 0)
    file(READ ${WORK_DIR}/errors.txt errors)
    message(FATAL_ERROR "PGO training: ${ARGN} failed (${status}): ${errors}")
  endif()
endfunction()

# A synthetic map with every number form, line end, restart and meridian
# split (another seed than the benchmark's), and a real map's coastlines:
# the bundled sample, repeated so that it is read as a large file is.
run(${KXAGEN} --seed 7 --points 2000000 --mixed -o synthetic.kxa)
file(READ ${SAMPLE} sample)
string(REPEAT "${sample}\n" 24 coastlines)  # an empty line between copies
file(WRITE ${WORK_DIR}/coastlines.kxa "${coastlines}")

foreach(map synthetic coastlines)
  run(${KXATOKXB} ${map})
  run(${REFLOOP} ${map}.kxa ${map}.ref.bin)
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(TOUCH ${STAMP})
