# Checks the build settings and turns them into the C++ forms that build_settings.hpp.in takes.
# The origins end up inside the loader page's script and in its security policy, so only plain
# origins (scheme, host, optional port) get through.
# Lower case and without a default port: the form in which browsers report origins.
set(_velqo_origin_host "([a-z0-9]([a-z0-9.-]*[a-z0-9])?|\\[[0-9a-f:.]+\\])")
set(_velqo_origin_regex "^https?://${_velqo_origin_host}(:[0-9]+)?$")

if(NOT VELQO_HOSTED_ORIGIN MATCHES "${_velqo_origin_regex}")
  message(FATAL_ERROR "VELQO_HOSTED_ORIGIN must be a lower-case origin such as https://app.example.com "
    "(no path, no trailing /), not '${VELQO_HOSTED_ORIGIN}'")
endif()
if(VELQO_HOSTED_ORIGIN MATCHES "^https://.*:443$" OR VELQO_HOSTED_ORIGIN MATCHES "^http://.*:80$")
  message(FATAL_ERROR "VELQO_HOSTED_ORIGIN: leave out the default port")
endif()
if(NOT VELQO_DEVELOPMENT AND NOT VELQO_HOSTED_ORIGIN MATCHES "^https://")
  message(FATAL_ERROR "VELQO_HOSTED_ORIGIN must be https outside development builds")
endif()
foreach(_velqo_host IN ITEMS VELQO_UPDATE_HOST VELQO_MAKER_DOMAIN VELQO_DEV_HOST)
  if(NOT ${_velqo_host} MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
    message(FATAL_ERROR "${_velqo_host} must be a host name, not '${${_velqo_host}}'")
  endif()
endforeach()

# A C++ unsigned 64-bit literal.
if(NOT VELQO_UPDATE_MAX_BYTES MATCHES "^[1-9][0-9]*$" OR VELQO_UPDATE_MAX_BYTES GREATER 1099511627776)
  message(FATAL_ERROR "VELQO_UPDATE_MAX_BYTES must be a number of bytes from 1 to 1 TiB, not "
    "'${VELQO_UPDATE_MAX_BYTES}'")
endif()

# The maker's name ends up inside a C++ string literal.
if(VELQO_MAKER_NAME STREQUAL "" OR VELQO_MAKER_NAME MATCHES "[\"\\\\\t\r\n]")
  message(FATAL_ERROR "VELQO_MAKER_NAME must be a non-empty name without quotes, backslashes or "
    "line breaks, not '${VELQO_MAKER_NAME}'")
endif()

set(VELQO_DEV_ORIGINS_CXX "")
set(VELQO_DEV_ORIGINS_COUNT 0)
if(VELQO_DEVELOPMENT)
  set(VELQO_DEVELOPMENT_CXX true)
  foreach(_velqo_origin IN LISTS VELQO_DEV_ORIGINS)
    if(NOT _velqo_origin MATCHES "${_velqo_origin_regex}")
      message(FATAL_ERROR "VELQO_DEV_ORIGINS: '${_velqo_origin}' is not an http(s) origin")
    endif()
    string(APPEND VELQO_DEV_ORIGINS_CXX "\"${_velqo_origin}\", ")
    math(EXPR VELQO_DEV_ORIGINS_COUNT "${VELQO_DEV_ORIGINS_COUNT} + 1")
  endforeach()
else()
  set(VELQO_DEVELOPMENT_CXX false)
endif()
