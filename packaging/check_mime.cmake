# Fails unless the shared-mime-info definition tells the program's patch
# files from text diffs by their content, whatever their names.
# cmake -DVELPATCH=... -DMIME_XML=... -DWORK=... -DUPDATE_MIME=... -DGIO=... -P check_mime.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/share/mime/packages ${WORK}/files)
configure_file(${MIME_XML} ${WORK}/share/mime/packages/velfilepatcher.xml COPYONLY)
execute_process(COMMAND ${UPDATE_MIME} ${WORK}/share/mime RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "update-mime-database refused the definition")
endif()

file(WRITE ${WORK}/files/old "an original file\n")
file(WRITE ${WORK}/files/new "a changed file\n")
execute_process(COMMAND ${VELPATCH} -q create ${WORK}/files/old ${WORK}/files/new
                        ${WORK}/files/made.patch RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "velpatch create failed")
endif()
execute_process(COMMAND ${VELPATCH} -q create --format 1 ${WORK}/files/old ${WORK}/files/new
                        ${WORK}/files/made1.patch RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "velpatch create --format 1 failed")
endif()
configure_file(${WORK}/files/made.patch ${WORK}/files/no-extension COPYONLY)
configure_file(${WORK}/files/made1.patch ${WORK}/files/no-extension-1 COPYONLY)
file(WRITE ${WORK}/files/diff.patch "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n")

set(expected
  "made.patch=application/x-velfilepatcher-patch"
  "no-extension=application/x-velfilepatcher-patch"
  "no-extension-1=application/x-velfilepatcher-patch"
  "diff.patch=text/x-patch")
set(ENV{XDG_DATA_DIRS} "${WORK}/share:/usr/share")
set(ENV{XDG_DATA_HOME} "${WORK}/nothing")
set(wrong)
foreach(pair ${expected})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 type)
  execute_process(COMMAND ${GIO} info -a standard::content-type ${WORK}/files/${name}
                  OUTPUT_VARIABLE info ERROR_QUIET)
  if(NOT info MATCHES "content-type: ${type}\n")
    list(APPEND wrong "${name}: expected ${type}, got: ${info}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(wrong)
  list(JOIN wrong "\n  " text)
  message(FATAL_ERROR "Patch files recognised wrongly:\n  ${text}")
endif()
