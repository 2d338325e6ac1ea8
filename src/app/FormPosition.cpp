#include "app/FormPosition.h"

namespace varolan {

int CentredEdge(int referenceEdge, int referenceSize, int size) {
    int diff = referenceSize - size;
    // diff / 2 rounded half to even: an odd diff is an exact half.
    int half = diff / 2;  // truncates toward zero
    if (diff % 2 != 0) {
        // the two neighbours are half and half +/- 1; pick the even one
        int other = diff > 0 ? half + 1 : half - 1;
        if (half % 2 != 0)
            half = other;
    }
    return referenceEdge + half;
}

FormRect UpdateFormPosition(FormPositionSetting setting, const FormRect& dialog,
                            const std::optional<FormRect>& mainWindow,
                            const std::optional<FormRect>& owner) {
    std::optional<FormRect> reference;
    if (setting == FormPositionSetting::poMainFormCenter)
        reference = mainWindow;
    if (setting == FormPositionSetting::poOwnerFormCenter)
        reference = owner;
    if (!reference)
        return dialog;
    FormRect result = dialog;
    result.left = CentredEdge(reference->left, reference->width, dialog.width);
    result.top = CentredEdge(reference->top, reference->height, dialog.height);
    return result;
}

}  // namespace varolan
