# The algorithm libraries' objects (des, observation, reduction, and the base
# library below them) reference no symbol defined by src/services' console,
# input, settings or terminal files, lay out no screen through the core's
# screen hooks, read no key, print nothing on the standard streams and never
# exit: run with -DNM=<nm> -DLIBRARY=<libkav_des.a> -DBASE=<libkav_base.a>
# and, when those libraries exist, -DOBSERVATION=<libkav_observation.a>
# -DREDUCTION=<libkav_reduction.a>. Above base they remove no file but
# through base's delete_file, whose hook the program installs: a file of the
# user's that a core removes (an earlier result) is so removed in the
# procedure's filing, and never behind its back.
set(forbidden
  console_ debug_trace debug_flag child_flag read_key newline_if_room set_cursor_col cursor_col
  cursor_row move_cursor clear_to_eol user_directory minimize_switch settings_ terminal_
  des1_name des_name_slots rst_ prm_ workfile_ run_child
  core_clear_screen core_move_cursor core_cursor_position std::cout std::cerr std::clog std::cin)
# Whole names (with a symbol version at most): the C library's standard
# streams and keys, and the terminal library.
set(forbidden_exact
  printf vprintf puts putchar getchar perror stdout stderr stdin
  initscr newterm endwin getch wgetch refresh wrefresh)
set(forbidden_above_base remove unlink unlinkat)
set(failed FALSE)
foreach(lib IN ITEMS ${LIBRARY} ${BASE} ${OBSERVATION} ${REDUCTION})
  execute_process(COMMAND ${NM} -u -C ${lib} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  string(REPLACE "\n" ";" lines "${undefined}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "^U +" "" name "${line}")
    if(name STREQUAL "")
      continue()
    endif()
    if(name MATCHES "^(exit|_exit|_Exit|quick_exit)(@.*)?$")
      message(SEND_ERROR "${lib} references ${name}")
      set(failed TRUE)
    endif()
    foreach(whole IN LISTS forbidden_exact)
      if(name MATCHES "^${whole}(@.*)?$")
        message(SEND_ERROR "${lib} references ${name}")
        set(failed TRUE)
      endif()
    endforeach()
    if(NOT "${lib}" STREQUAL "${BASE}")
      foreach(whole IN LISTS forbidden_above_base)
        if(name MATCHES "^${whole}(@.*)?$")
          message(SEND_ERROR "${lib} removes a file past delete_file: ${name}")
          set(failed TRUE)
        endif()
      endforeach()
    endif()
    foreach(prefix IN LISTS forbidden)
      if(name MATCHES "^${prefix}")
        message(SEND_ERROR "${lib} references ${name}")
        set(failed TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "an algorithm library reaches outside its layer")
endif()
message(STATUS "algorithm library symbols: clean")
