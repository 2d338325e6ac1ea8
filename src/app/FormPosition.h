#pragma once
// Centring a dialog over its reference window (UpdateFormPosition).
#include <optional>

namespace varolan {

struct FormRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const FormRect&) const = default;
};

enum class FormPositionSetting { poDesigned, poMainFormCenter, poOwnerFormCenter, poScreenCenter };

// Half of the difference of the two sizes, to the nearest whole number (an exact half goes to
// the even neighbour), added to the reference edge.
int CentredEdge(int referenceEdge, int referenceSize, int size);

// The dialog's new rectangle: centred over the main window (poMainFormCenter) or its owner
// (poOwnerFormCenter); with any other setting or no reference window, unchanged.
FormRect UpdateFormPosition(FormPositionSetting setting, const FormRect& dialog,
                            const std::optional<FormRect>& mainWindow,
                            const std::optional<FormRect>& owner);

}  // namespace varolan
