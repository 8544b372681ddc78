#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "estimators/sampling_rule.h"
#include "models/model_table.h"
#include "models/solver.h"

// The settings that every front end (subsample_study, subsample_fit, the R package)
// shares: a list of method names resolved, checked against a family, IRLS's rule and
// k, and the words of the problems found.
//
// Problems are worded with the settings in braces, "{k} 5000 is more than ...": the
// caller says how a setting is named to its user (an option "--k" on the command line)
// through `worded`. A brace of the user's own text is doubled in such a message.

// The methods a list names, "all" standing for the methods of all_method_names() that
// fit `family`, in table order. `problem` (worded with settings in braces) names a name
// that is no method, or one named twice, also through "all"; it stays empty when there
// is none.
std::vector<std::string> resolve_methods(const std::vector<std::string>& listed, std::string& problem,
                                         model_kind family = model_kind::gaussian);

// What is wrong with the model's parameters: a tau not inside (0, 1), fewer than 2
// subsamples; "" when nothing is.
std::string check_model_parameters(const model_parameters& parameters);

// What is wrong with OSMAC's sampling rule for `methods` under `family`: the log-odds
// likelihood is binomial's alone (Poisson draws serve every family); "" when nothing is.
std::string check_sampling_settings(const sampling_rule& rule, model_kind family,
                                    const std::vector<std::string>& methods);

// What keeps `methods` from fitting `family` (a method that does not fit it, named with
// the methods that do), and IRLS's rule from stopping (an epsilon not above 0, fewer
// than 1 iteration), worded with settings in braces; "" when nothing does.
std::string check_family_settings(const std::vector<std::string>& methods, model_kind family,
                                  const irls_control& irls);

// What keeps `methods` from giving the errors asked for under `family`: ordinary errors
// (robust false) from a method whose only rule under a family fitted by IRLS is its
// sandwich, named; "" when nothing does.
std::string check_errors_for_methods(const std::vector<std::string>& methods, model_kind family, bool robust);

// What keeps a subsample size k from every method of `methods` on p predictors (a k
// below a method's minimum), worded with settings in braces; "" when nothing does.
std::string check_k_for_methods(const std::vector<std::string>& methods, int k, int p);

// `text` with each setting in braces named by `name` ("{k}" becomes name("k"); without
// `name`, "k"), and each doubled brace made single.
std::string worded(const std::string& text, const std::function<std::string(std::string_view)>& name);

// The user's own text (a name, a path) for such a message: its braces doubled.
std::string literal(const std::string& text);
