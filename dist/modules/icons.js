// The line icons the script draws into buttons (the markup's own icons are in index.html).
export const strokeIcon = (size, body, width = 2) => '<svg width="' + size + '" height="' + size + '" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="' + width + '" stroke-linecap="round" stroke-linejoin="round">' + body + '</svg>';
