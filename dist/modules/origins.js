// Build settings: the embedder rewrites these two lines when the build names other origins.
export const AVATAR_PAGE_ORIGIN = 'https://app.morvelan.com';
export const AVATAR_API_ORIGIN = 'https://api.morvelan.com';
