# SPDX-License-Identifier: MIT
# Runs engine_sound_render.exe under Wine as a user would and checks what it
# leaves behind. Run with cmake -P; WINEPREFIX and WINEDEBUG come from the
# test's environment.
#   -DRENDER=<engine_sound_render.exe> -DCHECK=<render_check.exe> -DWORK=<dir>
#   -DMODE=windows   the .exe writes the expected file, prints its line, exits 0;
#                    with a directory in the file's place it exits 1, prints
#                    nothing and leaves nothing behind
#   -DMODE=native -DNATIVE=<Linux engine_sound_render>
#                    the .exe's file is byte-identical to the Linux program's
cmake_minimum_required(VERSION 3.25)

set(name halvik_9273_profile_576rpm.wav)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Runs a program in `dir`; sets <prefix>_rc, <prefix>_out (standard output in
# hexadecimal, since OUTPUT_VARIABLE would turn CR LF into LF) and <prefix>_err.
function(run prefix dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${dir} TIMEOUT 60
                  RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/${prefix}.out ERROR_VARIABLE err)
  file(READ ${WORK}/${prefix}.out out HEX)
  file(REMOVE ${WORK}/${prefix}.out)
  set(${prefix}_rc "${rc}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  set(${prefix}_err "${err}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "native" AND NOT EXISTS "${NATIVE}")
  # Reported by CTest as skipped, through the test's SKIP_REGULAR_EXPRESSION.
  message("no Linux renderer at '${NATIVE}' (set ES_NATIVE_RENDER to one)")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/windows)
run(win ${WORK}/windows wine ${RENDER} --ignored-argument)
if(NOT win_rc STREQUAL "0")
  fail("engine_sound_render.exe exited with '${win_rc}'; stderr: ${win_err}")
endif()
# Windows ends the line with CR LF (the C library's text mode).
string(HEX "wrote ${name}\r\n" line)
if(NOT win_out STREQUAL line)
  fail("engine_sound_render.exe printed ${win_out} (hexadecimal), not ${line}")
endif()

if(MODE STREQUAL "windows")
  run(check ${WORK}/windows wine ${CHECK} ${name})
  if(NOT check_rc STREQUAL "0")
    fail("the file differs from what the engine computes: ${check_err}")
  endif()

  file(MAKE_DIRECTORY ${WORK}/blocked/${name})
  run(blocked ${WORK}/blocked wine ${RENDER})
  if(NOT blocked_rc STREQUAL "1" OR NOT blocked_out STREQUAL "")
    fail("with a directory in the file's place: exit '${blocked_rc}', printed ${blocked_out} (hexadecimal)")
  endif()
  file(GLOB left RELATIVE ${WORK}/blocked ${WORK}/blocked/*)
  if(NOT left STREQUAL "${name}" OR NOT IS_DIRECTORY ${WORK}/blocked/${name})
    fail("a failed render left behind: ${left}")
  endif()
elseif(MODE STREQUAL "native")
  file(MAKE_DIRECTORY ${WORK}/native)
  run(native ${WORK}/native ${NATIVE})
  if(NOT native_rc STREQUAL "0")
    fail("${NATIVE} exited with '${native_rc}'")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows/${name} ${WORK}/native/${name}
                  RESULT_VARIABLE same)
  if(NOT same STREQUAL "0")
    fail("the Windows and the Linux renderer wrote different files")
  endif()
else()
  fail("unknown MODE '${MODE}'")
endif()
file(REMOVE_RECURSE ${WORK})
