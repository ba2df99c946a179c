# SPDX-License-Identifier: MIT
# The recording tools from the Windows zip under Wine, as a user runs them
# in the unpacked folder: their help, an import of a committed recording and
# of an M4A made from it with the ffmpeg program, the profile's conversion
# to the bank file and a picture of the analysis. With the Linux tools at
# hand, the imports say the same, and the WAV's profile and bank file equal
# theirs byte for byte. Run with cmake -P; WINEPREFIX and WINEDEBUG come from the
# test's environment.
#   -DZIP=<the zip> -DFFMPEG=<ffmpeg> -DFIXTURE=<recording.wav> -DWORK=<dir>
#   [-DNATIVE_IMPORT=<Linux engine_sound_import> -DNATIVE_CONVERT=<Linux engine_sound_convert>]
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Runs a program in ${WORK}/files; fails the test unless it exits 0. Sets
# <prefix>_out.
function(run_ok prefix)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}/files TIMEOUT 120
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0")
    string(JOIN " " command ${ARGN})
    fail("${command}: exit '${rc}'\n${out}${err}")
  endif()
  set(${prefix}_out "${out}" PARENT_SCOPE)
endfunction()

function(same_bytes a b)
  file(SHA256 ${WORK}/files/${a} sa)
  file(SHA256 ${WORK}/files/${b} sb)
  if(NOT sa STREQUAL sb)
    fail("${a} from the Windows tools differs from ${b} from the Linux ones")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked ${WORK}/files)
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${WORK}/unpacked)
file(GLOB folder LIST_DIRECTORIES true ${WORK}/unpacked/*)
foreach(tool engine_sound_import engine_sound_analyze engine_sound_convert)
  if(NOT EXISTS ${folder}/${tool}.exe)
    fail("the zip's folder has no ${tool}.exe")
  endif()
endforeach()

file(COPY_FILE ${FIXTURE} ${WORK}/files/rec.wav)
run_ok(ffmpeg ${FFMPEG} -nostdin -v error -i rec.wav -c:a aac -b:a 96k rec.m4a)

run_ok(help wine ${folder}/engine_sound_import.exe --help)
if(NOT help_out MATCHES "^usage: engine_sound_import")
  fail("engine_sound_import.exe --help printed: ${help_out}")
endif()
foreach(input rec.wav rec.m4a)
  run_ok(import wine ${folder}/engine_sound_import.exe --min-rpm 800 --save ${input}.win.esprofile ${input})
  string(REPLACE "\r\n" "\n" win_said_${input} "${import_out}")
  if(NOT import_out MATCHES "^${input}: ")
    fail("engine_sound_import.exe on ${input} printed: ${import_out}")
  endif()
  run_ok(convert wine ${folder}/engine_sound_convert.exe ${input}.win.esprofile ${input}.win.cpp)
endforeach()
run_ok(analyze wine ${folder}/engine_sound_analyze.exe --min-rpm 800 --png rec.png rec.m4a)
file(READ ${WORK}/files/rec.png magic LIMIT 4 HEX)
if(NOT magic STREQUAL "89504e47")
  fail("engine_sound_analyze.exe --png wrote no PNG picture")
endif()

if(EXISTS "${NATIVE_IMPORT}" AND EXISTS "${NATIVE_CONVERT}")
  foreach(input rec.wav rec.m4a)
    run_ok(import ${NATIVE_IMPORT} --min-rpm 800 --save ${input}.linux.esprofile ${input})
    run_ok(convert ${NATIVE_CONVERT} ${input}.linux.esprofile ${input}.linux.cpp)
    if(NOT import_out STREQUAL win_said_${input})
      fail("on ${input} engine_sound_import.exe said\n${win_said_${input}}and the Linux one\n${import_out}")
    endif()
  endforeach()
  # From the WAV, read by libsndfile, the same bytes; from the M4A the same
  # grains and firings but not the same bytes: Debian's FFmpeg and the
  # Windows build (without its x86 assembly) decode AAC to floats a little
  # apart.
  same_bytes(rec.wav.win.esprofile rec.wav.linux.esprofile)
  same_bytes(rec.wav.win.cpp rec.wav.linux.cpp)
  message("the Windows tools' profile of the WAV equals the Linux tools' byte for byte")
else()
  message("no Linux tools beside: the Windows tools' profiles are not compared")
endif()
file(REMOVE_RECURSE ${WORK})
