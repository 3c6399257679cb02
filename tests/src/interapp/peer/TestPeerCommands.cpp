/*
 * A reader thread posts each input line to the main run loop and waits until it is carried out;
 * the end of input stops the loop.
 */
#include "TestPeerCommands.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "foundation/RunLoop.h"

void followCommands(const std::function<bool(const std::string& line)>& follow) {
  plat::RunLoop& main = plat::RunLoop::main();
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      bool more = true;
      std::mutex done;
      std::condition_variable answered;
      bool finished = false;
      main.post([&] {
        more = follow(line);
        std::lock_guard lock(done);
        finished = true;
        // Notified under the lock, so the reader cannot wake and destroy these locals during the
        // call.
        answered.notify_one();
      });
      std::unique_lock lock(done);
      answered.wait(lock, [&] { return finished; });
      if (!more) break;
    }
    main.post([&main] { main.stop(); });
  });
  main.run();
  reader.join();
}
