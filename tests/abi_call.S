// int32_t AbiCall(const void* Fn, int32_t NArgs, const uint32_t* Args,
//                 int32_t Skew, uint32_t* ResultEax, int32_t* Preserved);
//
// Calls Fn the way a stdcall host does and reports what the callee did to the
// stack: Args[NArgs-1] .. Args[0] are pushed (so Args[0] ends up at the lowest
// address) such that ESP at the call is Skew bytes above a multiple of 16
// (0 for a host that keeps the 16-byte alignment, 4, 8 or 12 for one that
// keeps only the 4 bytes stdcall promises), EBX, ESI, EDI and EBP are
// loaded with known values, and Fn is called.  Returns ESP after the call
// minus ESP before it, which is the number of argument bytes the callee
// removed.  *ResultEax receives the whole of EAX, *Preserved is 1 when the
// four registers came back unchanged and 0 otherwise.
//
// While the callee runs no register of ours survives, so the frame pointer
// and the ESP before the call are kept in static words: the helper is not
// reentrant and must not be used from two threads at once.

    .set SENTINEL_EBX, 0x1B5C7E91
    .set SENTINEL_ESI, 0x2E4A6D83
    .set SENTINEL_EDI, 0x3F1D8B75
    .set SENTINEL_EBP, 0x4C2F9A67

    .data
    .balign 4
AbiFrame:
    .long 0
AbiEspBefore:
    .long 0

    .text
    .globl AbiCall
    .type AbiCall, @function
AbiCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    // Arguments: 8(%ebp) Fn, 12 NArgs, 16 Args, 20 Skew, 24 ResultEax,
    // 28 Preserved.

    call .Lpc1
.Lpc1:
    popl %ecx
    addl $_GLOBAL_OFFSET_TABLE_+(.-.Lpc1), %ecx
    movl %ebp, AbiFrame@GOTOFF(%ecx)

    // Room for the arguments such that the first one, which is where ESP
    // points at the call, lands Skew bytes above a multiple of 16.
    movl 12(%ebp), %edx
    leal 0(,%edx,4), %eax
    movl %esp, %ebx
    subl %eax, %ebx
    andl $-16, %ebx
    subl $16, %ebx
    movl 20(%ebp), %esi
    andl $12, %esi
    addl %esi, %ebx
    leal (%ebx,%eax), %esp

    movl 16(%ebp), %esi
.Lpush:
    testl %edx, %edx
    jz .Lpushed
    decl %edx
    pushl (%esi,%edx,4)
    jmp .Lpush
.Lpushed:

    movl 8(%ebp), %eax
    movl %esp, AbiEspBefore@GOTOFF(%ecx)
    movl $SENTINEL_EBX, %ebx
    movl $SENTINEL_ESI, %esi
    movl $SENTINEL_EDI, %edi
    movl $SENTINEL_EBP, %ebp
    call *%eax

    // EAX holds the result; ECX and EDX are free.  Fold the four registers
    // into EBX: zero exactly when all came back as loaded.
    xorl $SENTINEL_EBX, %ebx
    xorl $SENTINEL_ESI, %esi
    xorl $SENTINEL_EDI, %edi
    xorl $SENTINEL_EBP, %ebp
    orl %esi, %ebx
    orl %edi, %ebx
    orl %ebp, %ebx

    call .Lpc2
.Lpc2:
    popl %ecx
    addl $_GLOBAL_OFFSET_TABLE_+(.-.Lpc2), %ecx
    movl %esp, %esi
    subl AbiEspBefore@GOTOFF(%ecx), %esi
    movl AbiFrame@GOTOFF(%ecx), %ebp

    movl 24(%ebp), %edx
    movl %eax, (%edx)
    xorl %eax, %eax
    testl %ebx, %ebx
    sete %al
    movl 28(%ebp), %edx
    movl %eax, (%edx)
    movl %esi, %eax

    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size AbiCall, .-AbiCall

    .section .note.GNU-stack,"",@progbits
