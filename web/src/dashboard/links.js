// The upgrade card, the footer links, the licence links and the quit button:
// each one command, none of them waits for an answer, none navigates.
import { ADDRESSES } from './addresses.js';
import { dashboardApi } from './api.js';
import { byId, clickOnKeys } from './dom.js';

export function wireLinks() {
  const proCard = byId('proCard');
  proCard.addEventListener('click', () => dashboardApi.requestPro());
  clickOnKeys(proCard, ['Enter', ' ']);

  const links = {
    feedbackLink: () => dashboardApi.sendFeedback(),
    websiteLink: () => dashboardApi.openUrl(ADDRESSES.website),
    rerizivLink: () => dashboardApi.openUrl(ADDRESSES.rerizivArticle),
    rerizivEdgeLink: () => dashboardApi.openUrl(ADDRESSES.rerizivEdgeArticle),
  };
  for (const [id, open] of Object.entries(links)) {
    const link = byId(id);
    link.addEventListener('click', (event) => {
      event.preventDefault();
      open();
    });
    clickOnKeys(link);
  }
}

export function wireQuit() {
  byId('quitBtn').addEventListener('click', () => dashboardApi.quit());
}
