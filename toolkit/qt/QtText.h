#pragma once

#include <QString>

#include <string>

namespace vidora::toolkit {

// The toolkit's UTF-8 text as Qt's.
inline QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// A window title shown as it stands: Qt reads "[*]" as the place of its
// modified mark and drops it; a doubled one is shown as one.
inline QString LiteralTitle(const std::string& s) {
    return Text(s).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

} // namespace vidora::toolkit
