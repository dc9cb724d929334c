cmake_minimum_required(VERSION 3.25)
# How addresses are read for App Transport Security (cmake/address_transport.cmake): a Mac build
# refuses the "insecure" ones, the smoke variant takes only "loopback" ones.
#   cmake -DSOURCE_DIR=<project> -P address_transport_test.cmake
include("${SOURCE_DIR}/cmake/address_transport.cmake")
set(cases
  "https://app.ambrel.example/|secure"
  "HTTPS://App.Ambrel.Example|secure"
  "http://app.ambrel.example/|insecure"
  "http://erp.local/|insecure"
  "http://192.168.1.10/|insecure"
  "http://127.0.0.1:47813/smoke/|loopback"
  "http://127.255.0.1/|loopback"
  "HTTP://LocalHost:4001/|loopback"
  "http://[::1]:8080/|loopback"
  "http://user@127.0.0.1/|loopback"
  # Names that only start like loopback.
  "http://127.0.0.1.evil.example/|insecure"
  "http://localhost.evil.example/|insecure"
  "http://127.0.0.1@evil.example/|insecure"
  "http://127.0.0.256/|insecure"
  "http://[::1]evil.example/|insecure"
  "veyra://localhost|other"
  "not an address|other"
  "|other")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 address)
  list(GET parts 1 expected)
  ambrel_address_transport("${address}" actual)
  if(NOT actual STREQUAL expected)
    message(SEND_ERROR "'${address}' reads as ${actual}, expected ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures EQUAL 0)
  list(LENGTH cases count)
  message(STATUS "${count} addresses read as expected")
endif()
