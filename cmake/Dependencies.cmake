# Every dependency comes from Debian's packages (tools/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

if(WIN32)
  # The mingw cross build has no Debian -dev packages of its own: the header-only
  # libraries are linked in from the host's include folder one by one, never the
  # folder itself (its glibc headers would shadow mingw's).
  set(QS_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${QS_HOST_HEADERS})
  foreach(entry nlohmann spdlog fmt)
    if(NOT EXISTS ${QS_HOST_HEADERS}/${entry})
      file(CREATE_LINK /usr/include/${entry} ${QS_HOST_HEADERS}/${entry} SYMBOLIC)
    endif()
  endforeach()
  add_library(qs_nlohmann_json INTERFACE)
  target_include_directories(qs_nlohmann_json SYSTEM INTERFACE ${QS_HOST_HEADERS})
  add_library(nlohmann_json::nlohmann_json ALIAS qs_nlohmann_json)
  add_library(qs_spdlog INTERFACE)
  target_include_directories(qs_spdlog SYSTEM INTERFACE ${QS_HOST_HEADERS})
  target_compile_definitions(qs_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL_HO FMT_HEADER_ONLY)
  add_library(spdlog::spdlog ALIAS qs_spdlog)
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(spdlog REQUIRED)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()
