# cmake -DTREE=... -DSCRATCH=... -DCONSUMER=... -DGENERATOR=... [-DTOOLCHAIN=...] [-DC_COMPILER=...]
#       -P build_consumer.cmake
# Installs the tree into SCRATCH/prefix, as `cmake --install` does for a
# user, then configures and builds the consumer project against it in
# SCRATCH/consumer.
file(REMOVE_RECURSE ${SCRATCH})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed: ${shown}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${TREE} --prefix ${SCRATCH}/prefix)

set(options -DCMAKE_PREFIX_PATH=${SCRATCH}/prefix -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN)
  list(APPEND options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(C_COMPILER)
  list(APPEND options -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${SCRATCH}/consumer -G ${GENERATOR} ${options})
run(${CMAKE_COMMAND} --build ${SCRATCH}/consumer)
