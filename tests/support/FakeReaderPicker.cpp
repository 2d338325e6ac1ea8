#include "support/FakeReaderPicker.h"

#include "runtime/Ui.h"

namespace varolan::test {

int FakeReaderPicker::Execute(const std::vector<std::string>& readers, int preselected,
                              const std::function<std::vector<std::string>()>& onRefresh,
                              int& selected) {
    Shown record{readers, preselected, {}, false};
    Answer answer = answers.empty() ? Answer{mrCancel} : answers.front();
    if (!answers.empty())
        answers.pop_front();
    if (whileOpen)
        whileOpen();
    selected = preselected;
    if (answer.refresh) {
        record.afterRefresh = onRefresh();
        record.refreshed = true;
        selected = -1;
    }
    if (answer.result == mrOk && answer.selected != -2)
        selected = answer.selected;
    shown.push_back(record);
    return answer.result;
}

}  // namespace varolan::test
