// The avatar's name where the user sees it: the title bar, the window's title and the message box's invitation.
// The window's title is set here and nowhere else.
let titleEl = null;
let msgInput = null;

// Called once by the start-up with the title bar's name and the message box.
export function setupAvatarName(elements) {
  ({ title: titleEl, msgInput } = elements);
}

export function showAvatarName(name) {
  titleEl.textContent = name;
  document.title = name;
  inviteToTalkTo(name);
}

// The message box alone: at start-up the title bar waits for the widget to name the avatar.
export function inviteToTalkTo(name) {
  msgInput.placeholder = 'Talk to ' + name + '...';
}
