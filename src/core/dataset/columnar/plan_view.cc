#include "core/dataset/columnar/plan_view.h"

namespace quelt {

PlanView::~PlanView() = default;

}  // namespace quelt
