# Fuzz targets of the socket and POP3 layers: their pure parsers only, no Qt.
add_executable(fuzz_nthword fuzz_nthword.cpp ${ROOT}/net/NthWord.cpp)
add_executable(fuzz_linereader fuzz_linereader.cpp ${ROOT}/net/LineLimit.cpp ${ROOT}/net/LineSearch.cpp)
add_executable(fuzz_header fuzz_header.cpp ${ROOT}/pop3/SummaryLine.cpp)
add_executable(fuzz_headertext fuzz_headertext.cpp ${ROOT}/pop3/HeaderText.cpp ${ROOT}/pop3/ReplyText.cpp)
add_executable(fuzz_servercell fuzz_servercell.cpp ${ROOT}/pop3/ServerCell.cpp ${ROOT}/pop3/ReplyText.cpp)
add_executable(fuzz_responsecode fuzz_responsecode.cpp ${ROOT}/pop3/ResponseCode.cpp ${ROOT}/pop3/ReplyText.cpp ${ROOT}/net/NthWord.cpp)
