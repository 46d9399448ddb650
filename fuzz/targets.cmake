# Every fuzz target and the sources it needs beside its own fuzz_<target>.cpp, relative to the
# project's root. fuzz/ builds them with libFuzzer; tests/hostile/ replays their seeds as plain tests.
set(BREVKIG_FUZZ_TARGETS accounts settings nthword linereader header headertext servercell responsecode listings
    check_protocol imapresponse)
set(BREVKIG_FUZZ_SOURCES_accounts config/AccountFormat.cpp)
set(BREVKIG_FUZZ_SOURCES_settings config/SettingsFormat.cpp platform/core/Conversions.cpp)
set(BREVKIG_FUZZ_SOURCES_nthword net/NthWord.cpp)
set(BREVKIG_FUZZ_SOURCES_linereader net/LineLimit.cpp net/LineSearch.cpp)
set(BREVKIG_FUZZ_SOURCES_header pop3/SummaryLine.cpp)
set(BREVKIG_FUZZ_SOURCES_headertext pop3/HeaderText.cpp pop3/ReplyText.cpp)
set(BREVKIG_FUZZ_SOURCES_servercell net/ServerCell.cpp)
set(BREVKIG_FUZZ_SOURCES_responsecode pop3/ResponseCode.cpp pop3/ReplyText.cpp net/NthWord.cpp)
set(BREVKIG_FUZZ_SOURCES_listings check/ListingsFormat.cpp check/Listings.cpp check/ListingMatch.cpp
    check/MessageLines.cpp)
set(BREVKIG_FUZZ_SOURCES_check_protocol check/CheckProtocol.cpp check/Listings.cpp check/ListingMatch.cpp
    check/MessageLines.cpp)
set(BREVKIG_FUZZ_SOURCES_imapresponse imap/ImapResponse.cpp imap/ImapData.cpp)
# Libraries a target links beyond its sources (plain names: both builds find them).
set(BREVKIG_FUZZ_LIBS_listings z)

# The sources of a target as absolute paths, under root.
function(brevkig_fuzz_sources target root out)
    set(paths)
    foreach(source ${BREVKIG_FUZZ_SOURCES_${target}})
        list(APPEND paths ${root}/${source})
    endforeach()
    set(${out} ${paths} PARENT_SCOPE)
endfunction()
