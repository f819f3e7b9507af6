// Every web address the main page opens, in one place.
export const ADDRESSES = Object.freeze({
  website: 'https://www.halvorind.com/',
  chatgptDownload: 'https://openai.com/chatgpt/download/',
  rerizivArticle: 'https://www.halvorind.com/reriziv',
  rerizivEdgeArticle: 'https://www.halvorind.com/reriziv-edge',
});
