; Nothing but comments.
/* no version, no code */
