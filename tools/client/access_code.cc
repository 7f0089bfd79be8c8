#include "tools/client/access_code.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace duvazedi {

namespace {

constexpr size_t kMaxDigits = 32;

}  // namespace

bool NormalizeAccessCode(const std::string& text, std::string* code) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != ' ' && c != '-' && c != '\t' && c != '\r' && c != '\n') {
      return false;
    }
  }
  // At least six digits must remain: five for the secret and one for the support ID. |*code| is
  // written only after this check, so a refused text leaves it unchanged.
  if (digits.size() <= kAccessCodeSecretDigits || digits.size() > kMaxDigits) return false;
  *code = digits;
  return true;
}

std::string SupportIdOf(const std::string& code) {
  return code.size() > kAccessCodeSecretDigits
             ? code.substr(0, code.size() - kAccessCodeSecretDigits)
             : std::string();
}

bool ReadAccessCode(std::istream& in, const std::string& source, std::string* code,
                    std::string* error) {
  std::string line;
  if (!std::getline(in, line) && line.empty()) {
    *error = "no access code in " + source;
    return false;
  }
  if (!NormalizeAccessCode(line, code)) {
    *error =
        "what " + source + " holds is not an access code (the digits the host's user read out)";
    return false;
  }
  return true;
}

bool PromptForAccessCode(std::string* code, std::string* error) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    *error =
        "no terminal to ask for the access code on: use --access-code-file FILE or "
        "--access-code-file - (standard input)";
    return false;
  }
  const char prompt[] = "Access code (not shown as you type): ";
  (void)!write(tty, prompt, sizeof(prompt) - 1);
  termios saved;
  const bool have_terminal = tcgetattr(tty, &saved) == 0;
  if (have_terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c;
  while (read(tty, &c, 1) == 1 && c != '\n') line.push_back(c);
  if (have_terminal) tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!write(tty, "\n", 1);
  close(tty);
  if (!NormalizeAccessCode(line, code)) {
    *error = "that is not an access code (the digits the host's user read out)";
    return false;
  }
  return true;
}

}  // namespace duvazedi
