// The access code a helper is given: the host's support ID followed by a five-digit
// secret. Read from a file, standard input or a prompt, never from the command line.
#ifndef TOOLS_CLIENT_ACCESS_CODE_H_
#define TOOLS_CLIENT_ACCESS_CODE_H_

#include <istream>
#include <string>

namespace duvazedi {

constexpr size_t kAccessCodeSecretDigits = 5;

// |text| as typed ("123 456 789 012", "123-456-789-012") reduced to its digits. False when
// it holds anything else, or too few digits to leave a support ID (at most 32 digits).
bool NormalizeAccessCode(const std::string& text, std::string* code);

// The support ID that the directory knows the host by: |code| without its secret.
std::string SupportIdOf(const std::string& code);

// The first line of |in| as an access code; |source| names it in |error|.
bool ReadAccessCode(std::istream& in, const std::string& source, std::string* code,
                    std::string* error);

// Asks on the controlling terminal, with echo off (the code is a secret the helper was
// told). False with |error| when there is no terminal or the answer is no code.
bool PromptForAccessCode(std::string* code, std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_ACCESS_CODE_H_
