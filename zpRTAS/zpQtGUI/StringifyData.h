#pragma once
// The framing of property strings: "#OBJECT#<class>:" followed by entries
// key[type]=value; ("#INFO:" for information keys, "#COMMAND:" for commands).
// Values escape "|" as "||" and ";" as "|c".

#include <QString>

class QTextStream;

class StringifyData {
public:
    virtual ~StringifyData();
    virtual QString className() const = 0;
    // The header "#OBJECT#" + className() + ":"; subclasses append entries.
    virtual QString toString() const;
    // Parses text and applies its entries in order. Answers -1 when a header
    // is required and wrong (nothing is applied), otherwise the position at
    // which parsing stopped (the length when the text ends with ";").
    virtual int fromString(const QString& text, bool requireHeader);
    virtual bool readProperty(const QString& key, const QString& type, QTextStream& stream);
    virtual bool readInfo(const QString& key, const QString& type, QTextStream& stream);
    virtual bool runCommand(const QString& command);

    static QString escape(const QString& value);
    static QString unescape(const QString& value);
};
