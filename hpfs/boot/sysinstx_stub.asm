; SYSINSTX stub: the boot code of a partition that has no operating system
; loader yet. It clears the screen, shows message A and stops.
;
; Entered through the jump at the start of the boot record, at offset 0x50
; of the sector the BIOS (or a master boot record) loaded at 0000:7C00.
; Message A is laid by the library at boot record offset 0x100, 64
; characters; the cursor stays where the loader left it.
;
; Assembled with `nasm -f bin` into a 176-byte piece (boot record offsets
; 0x50..0xFF): 40 bytes of code, then zeros.

        cpu     8086
        bits    16

SECTOR_LOAD     equ 0x7C00
PIECE_OFFSET    equ 0x50
MESSAGE_A       equ SECTOR_LOAD + 0x100
MESSAGE_LENGTH  equ 64

        org     SECTOR_LOAD + PIECE_OFFSET

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, SECTOR_LOAD
        sti
        mov     ds, ax                  ; the message is addressed as 0000:7D00
        cld
        ; Clear the whole 80x25 window to grey on black.
        mov     ax, 0x0600
        mov     bh, 0x07
        xor     cx, cx
        mov     dx, 0x184F
        int     0x10
        mov     si, MESSAGE_A
        mov     cl, MESSAGE_LENGTH      ; CH is still 0
        xor     bx, bx                  ; page 0
.next:
        lodsb
        mov     ah, 0x0E
        int     0x10
        loop    .next
.stop:
        jmp     .stop

code_end:

        times 176 - ($ - $$) db 0

; Layout check, made in the final pass when the addresses are known: a
; failing one stops the assembly with a division by zero on its line.
%if __?PASS?__ == 2
        absolute 0
        resb 0 * 1/(code_end - start == 40)     ; 40 bytes of code
%endif
