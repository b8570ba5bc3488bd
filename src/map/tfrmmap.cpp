#include "map/tfrmmap.h"

Tfrmmap::Tfrmmap(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("地图"));
}

Tfrmmap::~Tfrmmap() = default;
