// The main page's script: the dashboard starts as soon as the module loads.
import { bootDashboard } from './dashboard/boot.js';

bootDashboard();
