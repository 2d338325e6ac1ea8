#pragma once
// A fresh folder under /tmp, removed with everything in it when the test ends.
#include <string>

namespace varolan::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return FPath; }
    std::string file(const std::string& name) const { return FPath + "/" + name; }

  private:
    std::string FPath;
};

}  // namespace varolan::test
