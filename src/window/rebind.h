#pragma once

#include <QObject>

// Drops every connection of the signal, then connects it anew. A control that does not
// exist is skipped, like a signal with nothing connected.
template<typename Sender, typename Signal, typename Functor>
void rebind(Sender *sender, Signal signal, const QObject *context, Functor handler)
{
    if (!sender)
        return;
    QObject::disconnect(sender, signal, nullptr, nullptr);
    QObject::connect(sender, signal, context, handler);
}
