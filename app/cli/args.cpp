/*
 * Reads the arguments in one pass from left to right and fails at the first unknown one. --help
 * returns at once, so anything after it is never read.
 */
#include "cli/args.hpp"

namespace quarvel::cli {

Result<Args> parse_args(const std::vector<std::string>& args) {
  Args out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --cli is skipped wherever it stands, since the same argument list also chose the mode.
    if (a == "--cli") continue;
    if (a == "--help") {
      out.help = true;
      return out;
    }
    if (a == "--input") {
      // A trailing --input with no value fails the whole parse instead of being ignored.
      if (i + 1 >= args.size()) return fail("Missing input");
      out.inputs.push_back(args[++i]);
    } else if (a == "--dry-run") {
      out.dry_run = true;
    } else if (a == "--pipeline") {
      // As the last argument it clears an earlier one.
      if (i + 1 < args.size())
        out.pipeline = args[++i];
      else
        out.pipeline.reset();
    } else {
      return fail("Unknown argument: " + a);
    }
  }
  return out;
}

}  // namespace quarvel::cli
