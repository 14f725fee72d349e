// A store of one defaults file in a process of its own, for tests of stores in several
// processes. Usage: defaults_store_helper FILE. Reads one command a line on standard input and
// answers each with one line once it is done:
//   set KEY VALUE   stores the text VALUE         -> ok
//   remove KEY      removes the key               -> ok
//   sync            synchronize()                 -> ok, or failed
//   get KEY         the key's text                -> value KEY TEXT, or none KEY
//   hold            the delayed writer writes nothing from now on (only the journal keeps the
//                   changes until a sync)          -> ok
#include "platform/defaults/PreferencesFlusher.h"
#include "platform/defaults/UserDefaults.h"

#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: defaults_store_helper FILE\n";
    return 2;
  }
  platform::UserDefaults store(argv[1]);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    std::string key;
    words >> command >> key;
    if (command == "set") {
      std::string value;
      words >> value;
      store.set(key, value);
      std::cout << "ok" << std::endl;
    } else if (command == "remove") {
      store.remove(key);
      std::cout << "ok" << std::endl;
    } else if (command == "sync") {
      std::cout << (store.synchronize() ? "ok" : "failed") << std::endl;
    } else if (command == "get") {
      if (auto value = store.string(key))
        std::cout << "value " << key << " " << *value << std::endl;
      else
        std::cout << "none " << key << std::endl;
    } else if (command == "hold") {
      platform::PreferencesFlusher::shared().holdForTesting(true);
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "unknown " << command << std::endl;
    }
  }
  return 0;
}
