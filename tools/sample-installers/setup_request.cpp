/*
 * Turns an installer's argument list into a SetupRequest. parseSetupArguments hands each argument
 * to the parser of the chosen style, and both parsers report a refusal through fail. It stops at
 * the first refusal, and the fields set until then keep their values. loggableArguments works on
 * the raw list, independently of parsing, so even refused arguments can be logged.
 */
#include "setup_request.h"

namespace {

// Only "true", in any letter case, counts; "1", "yes" or an empty value mean false.
bool isTrue(const QString &value)
{
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Returns false so that a parser can set the reason and leave in one statement; error may be null.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool parseDashOption(const QString &argument, SetupRequest &request, QString *error)
{
    const int equals = argument.indexOf(QLatin1Char('='));
    // The limit of 2 refuses both a missing "=" (index -1) and an empty name, as in "-=x" (index
    // 1).
    if (!argument.startsWith(QLatin1Char('-')) || equals < 2)
        return fail(error, QStringLiteral("not an option of the form -name=value: %1").arg(argument));
    // For "-silent=true" the "=" is at 7, so the name is the 6 characters after the dash and the
    // value starts at 8. Only the first "=" splits, so a value may contain more.
    const QString name = argument.mid(1, equals - 1);
    const QString value = argument.mid(equals + 1);

    if (name == QLatin1String("agreeEula"))
        request.agreeEula = isTrue(value);
    else if (name == QLatin1String("isForCurrentUser"))
        request.forCurrentUser = isTrue(value);
    else if (name == QLatin1String("silent"))
        request.silent = isTrue(value);
    else if (name == QLatin1String("useCommand"))
        request.useCommand = isTrue(value);
    else if (name == QLatin1String("useCid"))
        request.useCid = isTrue(value);
    else if (name == QLatin1String("labSecret"))
        request.hasLabSecret = !value.isEmpty();
    else if (name == QLatin1String("workspacePath"))
        request.workspacePath = value;
    else if (name == QLatin1String("installPath"))
        request.installPath = value;
    else if (name == QLatin1String("logPath"))
        request.logPath = value;
    else if (name == QLatin1String("installSource"))
        request.installSource = value;
    else
        return fail(error, QStringLiteral("unknown option -%1").arg(name));
    return true;
}

// Switches match in any letter case, unlike dash option names. Of "/currentuser" and "/allusers"
// the later one wins; "/sp-" and "/norestart" are accepted without changing the request.
bool parseSlashSwitch(const QString &argument, SetupRequest &request, QString *error)
{
    const QString sw = argument.toLower();
    if (sw == QLatin1String("/silent") || sw == QLatin1String("/verysilent"))
        request.silent = true;
    else if (sw == QLatin1String("/currentuser"))
        request.forCurrentUser = true;
    else if (sw == QLatin1String("/allusers"))
        request.forCurrentUser = false;
    else if (sw != QLatin1String("/sp-") && sw != QLatin1String("/norestart"))
        return fail(error, QStringLiteral("unknown switch %1").arg(argument));
    return true;
}

} // namespace

bool parseSetupArguments(ArgumentStyle style, const QStringList &arguments, SetupRequest &request,
                         QString *error)
{
    for (const QString &argument : arguments) {
        const bool ok = style == ArgumentStyle::DashOptions ? parseDashOption(argument, request, error)
                                                            : parseSlashSwitch(argument, request, error);
        if (!ok)
            return false;
    }
    return true;
}

QStringList loggableArguments(const QStringList &arguments)
{
    static const QString secretOption = QStringLiteral("-labSecret=");
    QStringList out;
    for (const QString &argument : arguments) {
        // The name is matched with its exact case, as in parseDashOption. An empty "-labSecret="
        // is logged unchanged, which shows that no value was passed.
        if (argument.startsWith(secretOption) && argument.size() > secretOption.size())
            out << secretOption + QStringLiteral("<hidden>");
        else
            out << argument;
    }
    return out;
}
