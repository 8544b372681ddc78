#include "command_line/command_line.h"

#include <charconv>

#include "study/replication_engine.h"

std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err)
{
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::Success& done) {  // --help, --version
    return app.exit(done, out, err);
  } catch (const CLI::Error& error) {
    err << app.get_name() << ": " << error.what() << "\n"
        << "Usage: " << app.get_name() << " [OPTIONS]; run '" << app.get_name() << " --help' for the options.\n";
    return 2;
  }
}

int parse_thread_count(const std::string& text)
{
  if (text == "all") return available_cores();
  int threads = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threads);
  if (ec != std::errc() || end != text.data() + text.size() || threads < 1)
    throw CLI::ValidationError("--threads", "takes a whole number of at least 1 or 'all', not '" + text + "'");
  return threads;
}
