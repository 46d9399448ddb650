#pragma once

// Texts of the socket layer: status reports, exception messages and the WinsockInfo lines.
namespace PsockText
{
inline constexpr char InitializingWinsock[] = "Initializing Winsock";           // status 8
inline constexpr char ReadToStream[] = "ReadToStream";                          // status 8
inline constexpr char WriteFromStream[] = "WriteFromStream";                    // status 8
inline constexpr char RequestCloseSocket[] = "Request Close Socket";            // status 4
inline constexpr char CheckingError[] = "Checking Error In Error Manager";      // status 16
inline constexpr char ResolveHost[] = "Resolve Host";                           // status 8
inline constexpr char NoTimer[] = "No Timer";                                   // Exception
inline constexpr char Version[] = "Version= ";                                  // WinsockInfo
inline constexpr char HighVersion[] = "High Version= ";                         // WinsockInfo
inline constexpr char Description[] = "Description= ";                          // WinsockInfo
inline constexpr char System[] = "System= ";                                    // WinsockInfo
inline constexpr char MaxSockets[] = "Max Sockets= ";                           // WinsockInfo
inline constexpr char MaxUdpPackSize[] = "Max Udp pack size= ";                 // WinsockInfo
inline constexpr char Canceling[] = "Canceling";                                // status 8
inline constexpr char SendingBuffer[] = "Sending Buffer";                       // status 4
inline constexpr char Write[] = "Write";                                        // status 8
inline constexpr char Writeln[] = "Writeln";                                    // status 8
inline constexpr char ReadLn[] = "ReadLn";                                      // status 8
inline constexpr char ReadLnAborted[] = "Socket readln aborted";                // EAbortError
inline constexpr char Transaction[] = "Transaction";                            // status 8
inline constexpr char SendAborted[] = "Socket send aborted";                    // EAbortError
inline constexpr char DataConnectionError[] = "Error creating Data Connection"; // ESockError
inline constexpr char Accepting[] = "Accepting";                                // status 4
inline constexpr char AcceptingCanceled[] = "Accepting Canceled";               // ESockError
inline constexpr char UnknownError[] = "Unknown Error No. ";                    // start of an error text
inline constexpr char LookingUpError[] = "Looking Up Error Message";            // status 8
inline constexpr char TimerTriggered[] = "Timer Triggered";                     // status 8
inline constexpr char TimerOn[] = "Timer On";                                   // status 8
inline constexpr char TimerOff[] = "Timer Off";                                 // status 8
inline constexpr char ConnectionTimedOut[] = "Connection Timed out";            // ESockError
inline constexpr char AlreadyConnected[] = "Already connected";                 // ESockError
inline constexpr char LookupTimedOut[] = "Host Lookup Timed Out";               // ESockError
inline constexpr char LookupCanceled[] = "Host Lookup Canceled";                // ESockError
inline constexpr char LookupFailed[] = "Host Lookup Failed";                    // ESockError
inline constexpr char NullRemoteAddress[] = "Null Remote Address";              // ESockError
inline constexpr char Connecting[] = "Connecting";                              // status 8
inline constexpr char ConnectionCanceled[] = "Connection Canceled";             // ESockError
inline constexpr char ConnectionFailed[] = "Connection Failed";                 // ESockError
inline constexpr char Disconnecting[] = "Disconnecting";                        // status 8
inline constexpr char NotConnected[] = "Not Connected";                         // Exception
inline constexpr char InitFailed[] = "Initializaton of windows sockets failed"; // ESockError

// Failures of a connection that has ended or stalled (ESockError).
inline constexpr char ConnectionClosed[] = "Connection closed";
inline constexpr char ReadTimedOut[] = "Read timed out";
inline constexpr char LineTooLong[] = "Line too long";
inline constexpr char TooMuchData[] = "Too much data from the server";
// Secure connections: the handshake (status 8, ESockError) and the certificate check (ESockError).
inline constexpr char StartingTls[] = "Starting TLS";
inline constexpr char TlsHandshakeFailed[] = "TLS handshake failed: ";
inline constexpr char TlsTimedOut[] = "timed out";
inline constexpr char CertificateNotTrusted[] = "Certificate not trusted";
// TimerOn with a negative TimeOut (Exception).
inline constexpr char RangeError[] = "Range check error";
} // namespace PsockText
