// The main page's script: the table reader installs itself for the entity
// import, and the dashboard starts as soon as the module loads.
import './sheet/sheet.js';
import { bootDashboard } from './dashboard/boot.js';

bootDashboard();
