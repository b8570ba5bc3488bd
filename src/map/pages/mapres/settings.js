// Deployment settings of the map pages. The console rewrites this file at every start from
// config.properties (maptiles0-5: a tile address template per map type).
window.FleetMapSettings = {"tiles": {}};
