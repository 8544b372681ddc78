/*
 * Checks the settings whose validity depends on the chosen methods, the model family or each
 * other's values, and words the first problem found. The checks return an empty string when
 * nothing is wrong; `resolve_methods` reports through `problem` instead. Settings stand in braces
 * in the messages so that `worded` can put a front end's own names in their place, which is why
 * method names from the input pass through `literal` first.
 */
#include "fit/shared_settings.h"

#include <algorithm>

#include "estimators/method_table.h"
#include "fit/setting_schema.h"
#include "io/number_text.h"

// Expands "all" in place and otherwise keeps the listed order. On an error the list comes back
// empty with `problem` set; on success `problem` is not touched, so a caller that tests it must
// pass it in empty.
std::vector<std::string> resolve_methods(const std::vector<std::string>& listed, std::string& problem,
                                         model_kind family)
{
  std::vector<std::string> names;
  const std::vector<std::string> all = all_method_names(family);
  // Found before the loop, so that the hint about "all" is given whether it stands before or after
  // the name it repeats.
  const bool with_all = std::find(listed.begin(), listed.end(), "all") != listed.end();
  for (const std::string& name : listed) {
    const std::vector<std::string> these = name == "all" ? all : std::vector<std::string>{name};
    for (const std::string& method : these) {
      if (!find_method(method)) {
        problem = "{methods}: '" + literal(method) + "' is no method (" + method_list() + ", or all)";
        return {};
      }
      if (std::find(names.begin(), names.end(), method) != names.end()) {
        const bool through_all = with_all && std::find(all.begin(), all.end(), method) != all.end();
        problem = "{methods}: '" + literal(method) + "' is named twice" + (through_all ? " (all includes it)" : "");
        return {};
      }
      names.push_back(method);
    }
  }
  return names;
}

std::string check_family_settings(const std::vector<std::string>& methods, model_kind family,
                                  const irls_control& irls)
{
  // A name that no method has is passed over here; `resolve_methods` is what reports it.
  for (const std::string& name : methods)
    if (const method_row* row = find_method(name); row && !serves(*row, family))
      return "{methods}: " + literal(name) + " does not fit the " + model_of(family).name +
             " family; the methods that do: " + methods_serving(family);
  // Written as a negation so that NaN, which compares false, is refused as well.
  if (!(irls.epsilon > 0.0)) return "{epsilon}: " + number_text(irls.epsilon) + " is not above 0";
  return whole_number_problem("maxit", irls.max_iterations);
}

std::string check_model_parameters(const model_parameters& parameters)
{
  // Both ends are excluded, and NaN fails the test too.
  if (!(parameters.tau > 0.0 && parameters.tau < 1.0))
    return "{tau}: " + number_text(parameters.tau) + " is not between 0 and 1";
  if (parameters.subsamples < 2) return "{subsamples}: " + std::to_string(parameters.subsamples) + " is below 2";
  return "";
}

std::string check_errors_for_methods(const std::vector<std::string>& methods, model_kind family, bool robust)
{
  // Quantile regression's errors are its own whatever --errors says.
  if (robust || family == model_kind::gaussian || model_of(family).solver == model_solver::interior_point) return "";
  for (const std::string& name : methods)
    if (const method_row* row = find_method(name); row && row->weighted_glm)
      return "{errors} ordinary: " + literal(name) + " has only its sandwich under the " + model_of(family).name +
             " family (the inverse information of a fit weighted by 1/pi is not its variance); ask for robust "
             "errors, or fit it apart from the methods that give ordinary ones";
  return "";
}

std::string check_sampling_settings(const sampling_rule& rule, model_kind family,
                                    const std::vector<std::string>& methods)
{
  if (family == model_kind::binomial || rule.likelihood != subsample_likelihood::logodds) return "";
  // With none of these two methods in the list, the setting passes without a message.
  for (const std::string& name : methods)
    if (name == "OSMAC_A" || name == "OSMAC_L")
      return "{likelihood} logodds: '" + literal(name) + "' fits the log-odds likelihood under the binomial family "
             "only, and the family is " + model_of(family).name;
  return "";
}

std::string check_k_for_methods(const std::vector<std::string>& methods, int k, int p)
{
  for (const std::string& method : methods) {
    // The row is used without a test for null, so the names must have been through
    // `resolve_methods` before. A `k` equal to the minimum is accepted.
    const method_row& row = method_named(method);
    const int least = row.minimum_k(p);
    if (k < least)
      return literal(method) + " needs k ≥ " + std::to_string(least) + " for " + std::to_string(p) +
             (p == 1 ? " predictor" : " predictors") + "; {k} " + std::to_string(k);
  }
  return "";
}

// Replaces each "{setting}" by what `name` returns for it, or by the bare word when `name` is
// empty: "{k}: 0" becomes "k: 0". A doubled brace is looked for first and gives one brace, so
// "{{k}}" becomes "{k}" and is not looked up. A "{" that is never closed is copied as it is.
std::string worded(const std::string& text, const std::function<std::string(std::string_view)>& name)
{
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
      out += c;
      ++at;
    } else if (const std::size_t close = text.find('}', at); c == '{' && close != std::string::npos) {
      const std::string_view setting(text.data() + at + 1, close - at - 1);
      out += name ? name(setting) : std::string(setting);
      // The loop's own increment then steps past the closing brace.
      at = close;
    } else {
      out += c;
    }
  }
  return out;
}

// Doubles the braces of a text that goes into a message, so that `worded` gives it back unchanged:
// "a{b}" becomes "a{{b}}" here and "a{b}" again there.
std::string literal(const std::string& text)
{
  std::string out;
  for (char c : text) {
    if (c == '{' || c == '}') out += c;
    out += c;
  }
  return out;
}
