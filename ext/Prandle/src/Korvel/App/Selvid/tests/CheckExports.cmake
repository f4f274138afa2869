# Checks that libSelvid exports exactly its interface and binds its own functions.
#   cmake -DLIBRARY=<libSelvid.so> -DNM=<nm> -DREADELF=<readelf> -P CheckExports.cmake

# Every call of the library's own functions is bound when it is linked
# (-Bsymbolic-functions): no dynamic relocation may name one of them, or a
# program's function of the same name could take its place.
execute_process(COMMAND ${READELF} -rW -C ${LIBRARY} OUTPUT_VARIABLE relocations RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*Korvel::(App|Curl)::[^\n]*\\([^\n]*" interposable "${relocations}")
if(interposable)
  string(REPLACE ";" "\n  " interposable_text "${interposable}")
  message(FATAL_ERROR "Calls of the library's own functions go through dynamic relocations:\n  ${interposable_text}")
endif()

execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

# What the library may export: its functions, its classes (with their type
# information) and the three name constants.
set(app "Korvel::App::")
set(allowed
  "^${app}(requestSelvid|isValidSelvid|checkSelvid|concatenateSelvids|curlRequest|curlContentParser|jsonResponseParsed)\\("
  "^${app}(ISelvidManager|SelvidManager|CurlContent)::"
  "^(typeinfo|typeinfo name|vtable) for ${app}(ISelvidManager|SelvidManager|IUserSettingsManager|IMailSettingsManager|IPatentsSettingsManager)$"
  "^${app}(IUserSettingsManager|IMailSettingsManager|IPatentsSettingsManager)::~"
  "^(guard variable for )?${app}IUserSettingsManager::NAME_USER_SETTINGS$"
  "^(guard variable for )?${app}IMailSettingsManager::NAME_EMAIL_SETTINGS$"
  "^(guard variable for )?${app}IPatentsSettingsManager::NAME_PATENTS_SETTINGS$"
  "^Korvel::Curl::(CurlGlobalStateGuard|Header|CurlEasy)::(CurlGlobalStateGuard|~CurlGlobalStateGuard|Header|~Header|CurlEasy|~CurlEasy|operator=|add|set|perform)\\(")

# What it must export.
set(required
  "${app}requestSelvid(std::optional<std::chrono::duration<long, std::ratio<1l, 1000l> > >&)"
  "${app}isValidSelvid(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)"
  "${app}concatenateSelvids(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, std::set<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, std::less<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >, std::allocator<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > > > const&, std::optional<std::chrono::duration<long, std::ratio<1l, 1000l> > >&)"
  "${app}curlContentParser(char*, unsigned long, unsigned long, void*)"
  "${app}SelvidManager::SelvidManager()"
  "${app}SelvidManager::getAvailableSelvids() const"
  "typeinfo for ${app}ISelvidManager"
  "vtable for ${app}SelvidManager"
  "${app}IUserSettingsManager::NAME_USER_SETTINGS"
  "${app}IMailSettingsManager::NAME_EMAIL_SETTINGS"
  "${app}IPatentsSettingsManager::NAME_PATENTS_SETTINGS"
  "Korvel::Curl::CurlEasy::perform()"
  "Korvel::Curl::Header::add(char const*)"
  "Korvel::Curl::CurlGlobalStateGuard::CurlGlobalStateGuard()")

string(REPLACE "\n" ";" lines "${symbols}")
set(names)
set(unexpected)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  # The C++11 string ABI tag says nothing about what is exported.
  string(REPLACE "[abi:cxx11]" "" name "${name}")
  list(APPEND names "${name}")
  set(ok FALSE)
  foreach(pattern IN LISTS allowed)
    if(name MATCHES "${pattern}")
      set(ok TRUE)
      break()
    endif()
  endforeach()
  if(NOT ok)
    list(APPEND unexpected "${name}")
  endif()
endforeach()

set(missing)
foreach(name IN LISTS required)
  list(FIND names "${name}" at)
  if(at EQUAL -1)
    list(APPEND missing "${name}")
  endif()
endforeach()

list(LENGTH names count)
message(STATUS "libSelvid exports ${count} symbols")
if(unexpected OR missing)
  string(REPLACE ";" "\n  " unexpected_text "${unexpected}")
  string(REPLACE ";" "\n  " missing_text "${missing}")
  message(FATAL_ERROR "Unexpected exports:\n  ${unexpected_text}\nMissing exports:\n  ${missing_text}")
endif()
